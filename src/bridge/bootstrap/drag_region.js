// Elements marked with the drag-region attribute behave like a title bar: a
// double click there zooms the window, a press there asks to move it.
(function () {
  const ATTRIBUTE = 'data-quintara-drag-region'
  const CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']
  const CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch',
    'option']

  function isClickable (element) {
    if (CLICKABLE_TAGS.indexOf(element.tagName) !== -1) return true
    const editable = element.getAttribute('contenteditable')
    if (editable !== null && editable !== 'false') return true
    const tabindex = element.getAttribute('tabindex')
    if (tabindex !== null && tabindex !== '-1') return true
    const role = element.getAttribute('role')
    return role !== null && CLICKABLE_ROLES.indexOf(role) !== -1
  }

  function isDragRegion (event) {
    for (const element of event.composedPath()) {
      if (!(element instanceof window.HTMLElement)) continue
      const value = element.getAttribute(ATTRIBUTE)
      if (value === null) {
        if (isClickable(element)) return false
        continue
      }
      if (value === 'false') return false
      if (value === 'deep') return true
      if (value === '' || value === 'true') return element === event.target
    }
    return false
  }

  function invoke (command) {
    window.__QUINTARA_BRIDGE__.invoke(command).catch(function () {})
  }

  let doublePressAt = null

  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return
    if (!isDragRegion(event)) return
    if (event.detail === 1) {
      event.preventDefault()
      event.stopImmediatePropagation()
      invoke('plugin:window|start_dragging')
    } else {
      doublePressAt = [event.clientX, event.clientY]
    }
  }, true)

  window.addEventListener('mouseup', function (event) {
    if (event.button !== 0 || event.detail !== 2 || doublePressAt === null) return
    const [x, y] = doublePressAt
    doublePressAt = null
    if (event.clientX === x && event.clientY === y && isDragRegion(event)) {
      invoke('plugin:window|internal_toggle_maximize')
    }
  }, true)
})()
