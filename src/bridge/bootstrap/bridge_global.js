// First script of every top-frame document: the shell marker and the page
// bridge global that the following scripts fill in.
(function () {
  if (!Object.prototype.hasOwnProperty.call(window, '__QUINTARA_SHELL__')) {
    Object.defineProperty(window, '__QUINTARA_SHELL__', {
      get: function () { return true },
      enumerable: true
    })
  }
  if (!window.__QUINTARA_BRIDGE__) {
    Object.defineProperty(window, '__QUINTARA_BRIDGE__', {
      value: { plugins: {} },
      enumerable: true
    })
  }
})()
