export function exit (code?: number): Promise<null>
export function relaunch (): Promise<null>
