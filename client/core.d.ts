/** Any value the shell reads or answers as JSON. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }

export interface InvokeOptions {
  headers?: Record<string, string>
}

/** True when the page runs inside the shell. */
export function isShell (): boolean

/** Calls a native command; rejects with a `QuintaraError`. */
export function invoke<T = unknown> (command: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView,
  options?: InvokeOptions): Promise<T>

/** A stream of messages from the shell, passed to a command as an argument. */
export class Channel<T = unknown> {
  constructor (onmessage?: (message: T) => void)
  /** The page callback id; null outside the shell. */
  readonly id: number | null
  onmessage: (message: T) => void
  onerror: (error: import('./error.js').QuintaraError) => void
  /** True once the shell dropped the channel or a message was lost. */
  readonly ended: boolean
  /** Why the channel ended early, or null. */
  readonly error: import('./error.js').QuintaraError | null
  toJSON (): string
}
