// Path separators the page needs without asking the shell.
(function () {
  window.__QUINTARA_BRIDGE__.plugins.path = { sep: '/', delimiter: ':' }
})()
