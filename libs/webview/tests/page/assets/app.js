// Fixture page: records what it receives so a test can look.
window.received = [];
window.loadLazy = async () => (await import('./lazy.js')).value;
document.getElementById('app').textContent = 'fixture ready \u2014 caf\u00e9';
