// Hands addresses and files to the desktop's own programs.

import { invoke } from './core.js'

/** Opens an `http`, `https`, `mailto` or `tel` address with the user's program for it. */
export function openUrl (url, openWith) {
  const args = { url: String(url) }
  if (openWith !== undefined) args.with = openWith
  return invoke('plugin:opener|open_url', args)
}

/** Shows files selected in the file manager. */
export function revealItemInDir (paths) {
  return invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] })
}
