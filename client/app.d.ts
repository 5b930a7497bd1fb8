export type BundleType = 'deb' | 'rpm' | 'appimage' | 'msi' | 'nsis' | 'app'

export function getVersion (): Promise<string>
export function getName (): Promise<string>
export function getIdentifier (): Promise<string>
/** The shell's version; the shell is its own framework, so the same as `getVersion()`. */
export function getShellVersion (): Promise<string>
export function getBundleType (): Promise<BundleType>
