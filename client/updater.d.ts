import type { JsonValue } from './core.js'

export type HeaderList = Array<[string, string]> | Map<string, string> | Record<string, string>

export interface CheckOptions {
  headers?: HeaderList
  /** Milliseconds for each request. */
  timeout?: number
  proxy?: string
  /** The exact key to look for in the release's `platforms`. */
  target?: string
  /** Offer any other version, older ones included. */
  allowDowngrades?: boolean
}

export interface DownloadOptions {
  /** Replace the check's headers for the download. */
  headers?: HeaderList
  timeout?: number
}

export type DownloadEvent =
  | { event: 'Started', data: { contentLength: number | null } }
  | { event: 'Progress', data: { chunkLength: number } }
  | { event: 'Finished' }

export class Update {
  readonly rid: number
  readonly currentVersion: string
  readonly version: string
  /** RFC 3339, or null. */
  readonly date: string | null
  readonly body: string | null
  readonly rawJson: JsonValue
  download (onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void>
  install (): Promise<void>
  downloadAndInstall (onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void>
  close (): Promise<void>
}

export function check (options?: CheckOptions): Promise<Update | null>
