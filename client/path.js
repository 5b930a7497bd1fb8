// The user's directories and path arithmetic, done by the shell.

import { bridge, invoke } from './core.js'

/** Directories by the numbers the shell knows them by. */
export const BaseDirectory = Object.freeze({
  Audio: 1,
  Cache: 2,
  Config: 3,
  Data: 4,
  LocalData: 5,
  Document: 6,
  Download: 7,
  Picture: 8,
  Public: 9,
  Video: 10,
  Resource: 11,
  Temp: 12,
  AppConfig: 13,
  AppData: 14,
  AppLocalData: 15,
  AppCache: 16,
  AppLog: 17,
  Desktop: 18,
  Executable: 19,
  Font: 20,
  Home: 21,
  Runtime: 22,
  Template: 23
})

/** `/` inside the shell. */
export function sep () { return bridge()?.plugins?.path?.sep ?? '/' }
/** `:` inside the shell. */
export function delimiter () { return bridge()?.plugins?.path?.delimiter ?? ':' }

/** The absolute path of a base directory, with `path` below it if given. */
export const resolveDirectory = (directory, path) =>
  invoke('plugin:path|resolve_directory', { directory, path })
export const join = (...paths) => invoke('plugin:path|join', { paths })
export const resolve = (...paths) => invoke('plugin:path|resolve', { paths })
export const normalize = (path) => invoke('plugin:path|normalize', { path })
export const dirname = (path) => invoke('plugin:path|dirname', { path })
export const extname = (path) => invoke('plugin:path|extname', { path })
export const basename = (path, ext) => invoke('plugin:path|basename', { path, ext })
export const isAbsolute = (path) => invoke('plugin:path|is_absolute', { path })
