export interface NotificationOptions {
  title?: string
  body?: string
  /** A system sound's name; without it the notification is silent. */
  sound?: string
  id?: number
  channelId?: string
  icon?: string
  largeBody?: string
  summary?: string
  group?: string
  silent?: boolean
  extra?: Record<string, unknown>
}

export function isPermissionGranted (): Promise<true>
export function requestPermission (): Promise<'granted'>
export function sendNotification (options: NotificationOptions | string): Promise<null>
