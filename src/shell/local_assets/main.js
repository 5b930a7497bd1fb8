document.getElementById('status').textContent =
  window.__QUINTARA_SHELL__ ? 'Running inside the shell.' : 'The panel opens in this window.';
