// The labels of the window and webview this document lives in.
(function () {
  Object.defineProperty(window.__QUINTARA_BRIDGE__, 'metadata', {
    value: {
      currentWindow: { label: __QUINTARA_WINDOW_LABEL__ },
      currentWebview: { label: __QUINTARA_WEBVIEW_LABEL__ }
    },
    enumerable: true
  })
})()
