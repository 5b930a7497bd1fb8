// Waits until the shell's scripts have run in this document, then reports.
// Every report carries a per-document id, so a reload shows as a new one.
const documento = Math.random().toString(36).slice(2);
function reportar(pagina, datos) {
  return fetch("/__report?pagina=" + pagina, {method: "POST",
    body: JSON.stringify(Object.assign({documento, ubicacion: location.href}, datos))});
}
// A report sent as the page is left must still arrive.
function reportarAlSalir(pagina, datos) {
  navigator.sendBeacon("/__report?pagina=" + pagina,
    JSON.stringify(Object.assign({documento, ubicacion: location.href}, datos)));
}
function esperarScripts() {
  return new Promise((listo) => {
    const inicio = Date.now();
    const mirar = () => {
      if ((window.__qelFresco && window.__qelLigas && window.__qelAvisos) ||
          Date.now() - inicio > 5000) listo();
      else setTimeout(mirar, 50);
    };
    mirar();
  });
}
