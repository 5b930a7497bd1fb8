// Sends links meant for a new window (target _blank, or Ctrl/Shift held) to
// the system's handler instead of the webview, which opens no new windows.
(function () {
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function firstLink(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  // Bubble phase on window: links the page itself or the app's own link
  // handling already took arrive with their default action prevented.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = firstLink(event);
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) === -1) return;
    // Without a bridge the link keeps its ordinary course.
    var bridge = window.__QUINTARA_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    event.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: url });
  });
})();
