export function openUrl (url: string | URL, openWith?: string): Promise<null>
export function revealItemInDir (paths: string | string[]): Promise<null>
