// The demo panel's own behaviour. It reports what it sees to /__report so the
// end-to-end tests can read the page's view of the shell without a screenshot.
"use strict";

const COOKIE = "quintara_sesion";
const PRIMERA_VISITA = "quintara_primera_visita";
const VISITAS = "quintara_visitas";
const ESPERA_MARCA_MS = 5000;

function reportar(pagina, datos) {
  const destino = "/__report?pagina=" + encodeURIComponent(pagina);
  return fetch(destino, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(datos),
  }).catch(() => {});
}

function leerCookie(nombre) {
  for (const parte of document.cookie.split(";")) {
    const [clave, ...resto] = parte.trim().split("=");
    if (clave === nombre) return resto.join("=");
  }
  return null;
}

// Local storage survives restarts of the shell; the visit counter shows it.
function almacen() {
  try {
    let primera = localStorage.getItem(PRIMERA_VISITA);
    if (!primera) {
      primera = new Date().toISOString();
      localStorage.setItem(PRIMERA_VISITA, primera);
    }
    const visitas = Number(localStorage.getItem(VISITAS) || "0") + 1;
    localStorage.setItem(VISITAS, String(visitas));
    return { primeraVisita: primera, visitas };
  } catch (e) {
    return { primeraVisita: null, visitas: null, error: String(e) };
  }
}

// The shell sets its marker after the document has started, so wait for it.
function esperarMarca() {
  return new Promise((resolver) => {
    const inicio = Date.now();
    const mirar = () => {
      const version = window.__QUINTARA_APP__?.version;
      if (version || Date.now() - inicio > ESPERA_MARCA_MS) resolver(version || null);
      else setTimeout(mirar, 100);
    };
    mirar();
  });
}

function mostrar(id, texto) {
  const el = document.getElementById(id);
  if (el) el.textContent = texto;
}

function marcarSeccion() {
  const seccion = document.body.dataset.seccion;
  for (const a of document.querySelectorAll(".menu a")) {
    a.classList.toggle("activa", a.dataset.seccion === seccion);
  }
  const tarjeta = document.getElementById(seccion);
  if (tarjeta) tarjeta.classList.add("activa");
}

function conectarBotones() {
  document.getElementById("recargar").addEventListener("click", () => location.reload());
  document.getElementById("abrir-ayuda").addEventListener("click", () => {
    const ventana = window.open("https://example.org/ayuda", "_blank");
    mostrar("resultado-abrir", "window.open devolvió " + (ventana === null ? "null" : "una ventana"));
    reportar("abrir", { conDireccion: true, nulo: ventana === null });
  });
  document.getElementById("abrir-vacio").addEventListener("click", () => {
    const ventana = window.open();
    mostrar("resultado-abrir", "window.open() devolvió " + (ventana === null ? "null" : "una ventana"));
    reportar("abrir", { conDireccion: false, nulo: ventana === null });
  });
  document.getElementById("cambiar-titulo").addEventListener("click", () => {
    document.title = "Quintara · título cambiado " + new Date().toLocaleTimeString();
  });
}

function conectarSubida() {
  const zona = document.getElementById("zona-subida");
  for (const tipo of ["dragenter", "dragover", "drop"]) {
    zona.addEventListener(tipo, (ev) => {
      ev.preventDefault();
      const archivos = ev.dataTransfer ? ev.dataTransfer.files.length : 0;
      mostrar("resultado-subida", `${tipo}: ${archivos} archivo(s)`);
      if (tipo === "drop") reportar("subida", { tipo, archivos });
    });
  }
}

async function iniciar() {
  marcarSeccion();
  conectarBotones();
  conectarSubida();
  const datos = almacen();
  mostrar("cookie", leerCookie(COOKIE) || "sin cookie");
  mostrar("primera-visita", datos.primeraVisita || "no disponible");
  mostrar("visitas", datos.visitas === null ? "no disponible" : String(datos.visitas));

  const version = await esperarMarca();
  mostrar("app-version", version ? "Quintara OS " + version : "abierto en un navegador");
  await reportar("panel", {
    seccion: document.body.dataset.seccion,
    version,
    cookie: leerCookie(COOKIE),
    primeraVisita: datos.primeraVisita,
    visitas: datos.visitas,
    titulo: document.title,
    enMarco: window.top !== window,
    marcaShell: window.__QUINTARA_SHELL__ === true,
    puente: typeof window.__QUINTARA_BRIDGE__,
  });

  // `?clic=ID` clicks an element once the shell's scripts are in, so tests can
  // follow a link without knowing where it is drawn.
  const clic = new URLSearchParams(location.search).get("clic");
  if (clic) document.getElementById(clic)?.click();
}

iniciar();
