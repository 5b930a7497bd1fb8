// Printing goes through the bridge, which decides whether the page may.
(function () {
  window.print = function () {
    return window.__QUINTARA_BRIDGE__.invoke('plugin:webview|print')
  }
})()
