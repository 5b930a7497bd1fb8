export interface PhysicalSize { width: number, height: number }
export interface PhysicalPosition { x: number, y: number }
export interface Monitor {
  name: string | null
  position: PhysicalPosition
  size: PhysicalSize
  workArea: { position: PhysicalPosition, size: PhysicalSize }
  scaleFactor: number
}

export function title (label?: string): Promise<string>
export function innerSize (label?: string): Promise<PhysicalSize>
export function outerSize (label?: string): Promise<PhysicalSize>
export function innerPosition (label?: string): Promise<PhysicalPosition>
export function outerPosition (label?: string): Promise<PhysicalPosition>
export function scaleFactor (label?: string): Promise<number>
export function isFocused (label?: string): Promise<boolean>
export function isMaximized (label?: string): Promise<boolean>
export function isMinimized (label?: string): Promise<boolean>
export function isFullscreen (label?: string): Promise<boolean>
export function isVisible (label?: string): Promise<boolean>
export function isResizable (label?: string): Promise<boolean>
export function theme (label?: string): Promise<'light' | 'dark'>
export function currentMonitor (label?: string): Promise<Monitor | null>
export function toggleMaximize (label?: string): Promise<null>
export function primaryMonitor (): Promise<Monitor | null>
export function availableMonitors (): Promise<Monitor[]>
export function cursorPosition (): Promise<PhysicalPosition>
export function monitorFromPoint (x: number, y: number): Promise<Monitor | null>
