export type BundleType = 'deb' | 'rpm' | 'appimage' | 'msi' | 'nsis' | 'app'

export function getVersion (): Promise<string>
export function getName (): Promise<string>
export function getIdentifier (): Promise<string>
export function getShellVersion (): Promise<string>
export function getBundleType (): Promise<BundleType>
