// Shows the program's version, read through the bridge.
(() => {
  const el = document.getElementById('version');
  if (el && window.velk) el.textContent = 'v' + window.velk.version;
})();
