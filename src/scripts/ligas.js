// Tells the panel it runs inside the app and which version, and sends to the
// system browser what the webview cannot handle well: other sites, links
// meant for a new window, downloads (the webview cannot save files) and
// window.open calls. The panel's own pages keep opening here.
(function () {
  if (window.__qelLigas) return;
  window.__qelLigas = true;

  // The app puts its version here, written as a JSON string literal.
  window.__QUINTARA_APP__ = { version: "__VERSION__" };

  var DESCARGA = /\.(dmg|exe|msi|zip|pdf|csv|xlsx?|tar\.gz)$/i;
  var openOriginal = window.open;

  function externa(url) {
    try {
      var destino = new URL(url, location.href);
      if (destino.protocol !== 'http:' && destino.protocol !== 'https:') return false;
      return destino.origin !== location.origin;
    } catch (e) {
      return false;
    }
  }

  // True once the address has been handed over. The answer is not awaited:
  // a refusal only means that nothing opens.
  function abrirFuera(url) {
    try {
      var puente = window.__QUINTARA_BRIDGE__;
      if (!puente || !puente.invoke) return false;
      var respuesta = puente.invoke('plugin:opener|open_url', { url: String(url) });
      if (respuesta && typeof respuesta.catch === 'function') respuesta.catch(function () {});
      return true;
    } catch (e) {
      return false;
    }
  }

  // Capture phase on document: runs before the page's own handlers, and
  // before the opener's listener on window, which skips prevented clicks.
  document.addEventListener('click', function (ev) {
    var origen = ev.target;
    if (!origen || typeof origen.closest !== 'function') return;
    var enlace = origen.closest('a[href]');
    if (!enlace) return;
    var escrita = enlace.getAttribute('href');
    if (!escrita) return;
    var descarga = enlace.hasAttribute('download') || DESCARGA.test(escrita.split('?')[0]);
    if (enlace.target !== '_blank' && !descarga && !externa(escrita)) return;
    if (abrirFuera(enlace.href)) ev.preventDefault();
  }, true);

  window.open = function (url) {
    // Callers test the result for null to detect a blocked popup; this one
    // was opened, just elsewhere.
    if (url && abrirFuera(url)) {
      return { closed: false, focus: function () {}, close: function () {} };
    }
    try {
      return openOriginal.apply(window, arguments);
    } catch (e) {
      return null;
    }
  };
})();
