export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'App' }
  | { kind: 'AnyLabel' | 'Window' | 'Webview' | 'WebviewWindow', label: string }

export interface QuintaraEvent<T = unknown> {
  event: string
  payload: T
  /** The listener's id. */
  id: number
}

export type UnlistenFn = () => Promise<void>

export interface DragDropPayload {
  paths?: string[]
  position: { x: number, y: number }
}

export function listen<T = unknown> (event: string, handler: (event: QuintaraEvent<T>) => void,
  options?: { target?: EventTarget }): Promise<UnlistenFn>
export function once<T = unknown> (event: string, handler: (event: QuintaraEvent<T>) => void,
  options?: { target?: EventTarget }): Promise<UnlistenFn>
export function emit (event: string, payload?: unknown): Promise<null>
/** A text target means every target of that label. */
export function emitTo (target: EventTarget | string, event: string, payload?: unknown): Promise<null>

export const DRAG_ENTER: 'quintara://drag-enter'
export const DRAG_OVER: 'quintara://drag-over'
export const DRAG_DROP: 'quintara://drag-drop'
export const DRAG_LEAVE: 'quintara://drag-leave'
