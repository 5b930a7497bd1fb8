// Facts about the installed application.

import { invoke } from './core.js'

/** The application's version, e.g. `0.5.0`. */
export const getVersion = () => invoke('plugin:app|version')
/** `Quintara OS`. */
export const getName = () => invoke('plugin:app|name')
/** `com.zarvelin.quintaraos`. */
export const getIdentifier = () => invoke('plugin:app|identifier')
/**
 * The version of the shell the panel runs in. The shell is its own framework,
 * built and released with the application, so this is `getVersion()`'s text.
 */
export const getShellVersion = () => invoke('plugin:app|shell_version')
/** How the application was packaged: `deb`, `rpm`, `appimage`, `msi`, `nsis` or `app`. */
export const getBundleType = () => invoke('plugin:app|bundle_type')
