// System notifications. The shell always reports them as permitted; whether
// one is shown is the desktop's and the user's choice.

import { invoke } from './core.js'

export const isPermissionGranted = () => invoke('plugin:notification|is_permission_granted')
export const requestPermission = () => invoke('plugin:notification|request_permission')

/** Shows a notification: a title, or options `{ title, body, sound }`. */
export function sendNotification (options) {
  if (typeof options === 'string') options = { title: options }
  return invoke('plugin:notification|notify', { options })
}
