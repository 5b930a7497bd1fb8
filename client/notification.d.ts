/**
 * What the shell shows: the title (the product name when absent), the body
 * and the sound. The shell also accepts, checks the type of and ignores
 * `id` (a 32-bit integer), `channelId`, `icon`, `largeBody`, `summary`,
 * `group`, `silent`, `extra`, `schedule` and the other mobile options: a
 * member of the wrong type still fails the call, so they are not declared.
 */
export interface NotificationOptions {
  title?: string
  body?: string
  /** A system sound's name; without it the notification is silent. */
  sound?: string
}

export function isPermissionGranted (): Promise<true>
export function requestPermission (): Promise<'granted'>
export function sendNotification (options: NotificationOptions | string): Promise<null>
