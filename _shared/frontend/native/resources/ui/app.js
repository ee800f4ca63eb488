// The interface page shared by the settings window and the overlay. It loads,
// shows which window it is in, announces itself to the native side and
// shows the type of each message it receives.
(function () {
  'use strict';

  var params = new URLSearchParams(window.location.search);
  var isOverlay = params.get('window') === 'overlay' || window.__ZUNT_WINDOW_TYPE__ === 'overlay';

  function post(type, payload) {
    if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage({ type: type, payload: payload || {} });
    }
  }

  function show(text) {
    var status = document.getElementById('status');
    if (status) { status.textContent = text; }
  }

  // The overlay window takes the size of what the page shows; the native
  // side keeps it at its anchor.
  function postOverlaySize() {
    var root = document.getElementById('root');
    var rect = root ? root.getBoundingClientRect() : { width: 0, height: 0 };
    var width = Math.ceil(rect.width);
    var height = Math.ceil(rect.height);
    post('OVERLAY_RESIZE', width > 0 && height > 0 ? { width: width, height: height } : {});
  }

  if (window.chrome && window.chrome.webview) {
    window.chrome.webview.addEventListener('message', function (event) {
      var message = event.data || {};
      show('Last message: ' + (message.type || '(no type)'));
      if (isOverlay && message.type === 'OVERLAY_EXPANDED') { postOverlaySize(); }
    });
  }

  document.body.classList.add(isOverlay ? 'overlay' : 'settings');
  document.getElementById('title').textContent = isOverlay ? 'Overlay' : 'Settings';
  show('Ready');

  if (isOverlay) {
    // Native code holds its messages for the overlay until it hears this.
    post('OVERLAY_READY');
    postOverlaySize();
  } else {
    // The settings window's watchdog rebuilds a page that stops answering.
    post('WEBVIEW_HEARTBEAT');
    setInterval(function () { post('WEBVIEW_HEARTBEAT'); }, 3000);
  }
})();
