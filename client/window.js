// Facts about the shell's window; `label` defaults to the calling window.

import { invoke } from './core.js'

const fact = (name) => (label) => invoke('plugin:window|' + name, label === undefined ? {} : { label })

export const title = fact('title')
export const innerSize = fact('inner_size')
export const outerSize = fact('outer_size')
export const innerPosition = fact('inner_position')
export const outerPosition = fact('outer_position')
export const scaleFactor = fact('scale_factor')
export const isFocused = fact('is_focused')
export const isMaximized = fact('is_maximized')
export const isMinimized = fact('is_minimized')
export const isFullscreen = fact('is_fullscreen')
export const isVisible = fact('is_visible')
export const isResizable = fact('is_resizable')
export const theme = fact('theme')
export const currentMonitor = fact('current_monitor')
/** Zooms the window, or returns it to its size (nothing for a fixed-size window). */
export const toggleMaximize = fact('internal_toggle_maximize')

export const primaryMonitor = () => invoke('plugin:window|primary_monitor')
export const availableMonitors = () => invoke('plugin:window|available_monitors')
export const cursorPosition = () => invoke('plugin:window|cursor_position')
export const monitorFromPoint = (x, y) => invoke('plugin:window|monitor_from_point', { x, y })
