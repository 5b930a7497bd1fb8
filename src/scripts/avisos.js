// Shows the panel's new notices as system notifications, even while the
// window is in the background. Polls with the user's cookies and remembers
// the ids already seen in local storage, so restarts do not repeat them.
(function () {
  if (window.__qelAvisos) return;
  window.__qelAvisos = true;

  var CADA_MS = 60000;
  var PRIMERA_MS = 4000;
  var LLAVE = 'qel_avisos_vistos';
  var MAX_VISTOS = 80;
  // More than three in a row is noise, not notice.
  var MAX_POR_VUELTA = 3;

  // null until asked; once false, this document polls no more.
  var permiso = null;
  // Opening the app must not fire the whole tray at the user: the first
  // list only fills the seen list.
  var primeraVuelta = true;

  function invoke(cmd, args) {
    try {
      var puente = window.__QUINTARA_BRIDGE__;
      if (!puente || !puente.invoke) return Promise.reject('sin puente');
      return Promise.resolve(puente.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function vistos() {
    try {
      var lista = JSON.parse(localStorage.getItem(LLAVE) || '[]');
      return Array.isArray(lista) ? lista : [];
    } catch (e) {
      return [];
    }
  }

  function guardarVistos(ids) {
    try {
      localStorage.setItem(LLAVE, JSON.stringify(ids.slice(0, MAX_VISTOS)));
    } catch (e) {
      // Nothing is remembered; the same notices count as new next time.
    }
  }

  function pedirPermiso() {
    return invoke('plugin:notification|is_permission_granted', {})
      .then(function (concedido) {
        if (concedido) return true;
        return invoke('plugin:notification|request_permission', {}).then(function (respuesta) {
          return respuesta === 'granted';
        });
      })
      .catch(function () {
        return false;
      });
  }

  function notificar(a) {
    invoke('plugin:notification|notify', {
      options: { title: a.de + ': ' + a.titulo, body: a.detalle || '' }
    }).catch(function () {});
  }

  function revisar() {
    if (permiso === false) return;
    try {
      var direccion = new URL('/api/app/avisos', location.href).href;
      fetch(direccion, { credentials: 'include', cache: 'no-store' })
        .then(function (r) {
          if (!r.ok) return null;
          return r.json();
        })
        .then(function (datos) {
          if (!datos || !datos.ok || !datos.avisos) return;
          var previos = vistos();
          var nuevos = datos.avisos.filter(function (a) {
            return previos.indexOf(a.id) === -1;
          });
          guardarVistos(datos.avisos.map(function (a) { return a.id; }).concat(previos));
          if (primeraVuelta) {
            primeraVuelta = false;
            return;
          }
          if (!nuevos.length) return;
          var decision = permiso === true ? Promise.resolve(true) : pedirPermiso();
          return decision.then(function (si) {
            permiso = si;
            if (!si) return;
            nuevos.slice(0, MAX_POR_VUELTA).forEach(notificar);
          });
        })
        .catch(function () {});
    } catch (e) {
      // This poll ends here; the next one comes on schedule.
    }
  }

  setTimeout(revisar, PRIMERA_MS);
  setInterval(revisar, CADA_MS);
})();
