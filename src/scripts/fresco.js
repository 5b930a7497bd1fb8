// Keeps a window that stays open for days from showing stale data: reloads
// after a long absence, when the network comes back, and on the reload keys
// the webview does not provide by itself.
(function () {
  if (window.__qelFresco) return;
  window.__qelFresco = true;

  // Shorter absences are ordinary switching between applications; reloading
  // then would throw away what someone is in the middle of typing.
  var MINIMO_FUERA_MS = 2 * 60 * 1000;
  // When the page last became hidden; 0 while no absence is pending.
  var salida = 0;

  function recarga() {
    try {
      location.reload();
    } catch (e) {
      // Nothing to do: the page stays as it is.
    }
  }

  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') {
      salida = Date.now();
      return;
    }
    if (salida !== 0 && Date.now() - salida > MINIMO_FUERA_MS) {
      salida = 0;
      recarga();
    }
  });

  // The connection dropped and came back, so what is on screen is from before.
  window.addEventListener('online', function () {
    recarga();
  });

  window.addEventListener('keydown', function (e) {
    var mando = e.metaKey || e.ctrlKey;
    if ((mando && (e.key === 'r' || e.key === 'R')) || e.key === 'F5') {
      e.preventDefault();
      recarga();
    }
  });
})();
