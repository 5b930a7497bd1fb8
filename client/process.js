// Ending the shell. Both calls end the page with the window; code after them
// may not run.

import { invoke } from './core.js'

/** Ends the shell with `code` as its exit status. */
export const exit = (code = 0) => invoke('plugin:process|exit', { code })

/** Starts the shell again: after an installed update, it starts the new version. */
export const relaunch = () => invoke('plugin:process|restart')
