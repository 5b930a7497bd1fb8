// Gives the page a window.Notification that posts through the app's
// notification service, so notices reach the desktop's notification centre.
(function () {
  // Put in by the app: true only on Windows, where the answer is known here.
  var windows = __TEMPLATE_windows__;

  var permissionValue = 'default';
  var permissionSettable = false;

  function invoke(cmd, args) {
    var bridge = window.__QUINTARA_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.reject('page bridge unavailable');
    }
    return bridge.invoke(cmd, args);
  }

  function setPermission(value) {
    permissionSettable = true;
    try {
      Notification.permission = value;
    } finally {
      permissionSettable = false;
    }
  }

  function isPermissionGranted() {
    if (permissionValue !== 'default' || windows) {
      return Promise.resolve(permissionValue === 'granted');
    }
    return invoke('plugin:notification|is_permission_granted', {});
  }

  // Not a constructor of a real notification object: the service answers at
  // once and the desktop owns the notification from then on.
  function Notification(title, options) {
    var opts = options || {};
    opts.title = title;
    Object.freeze(opts);
    invoke('plugin:notification|notify', { options: opts });
  }

  Notification.requestPermission = async function () {
    var answer = await invoke('plugin:notification|request_permission', {});
    setPermission(answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer);
    return answer;
  };

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permissionValue;
    },
    set: function (value) {
      if (!permissionSettable) throw new Error('Readonly property');
      permissionValue = value;
    }
  });

  window.Notification = Notification;

  isPermissionGranted().then(
    function (granted) {
      setPermission(granted == null ? 'default' : granted ? 'granted' : 'denied');
    },
    function () {
      // Without an answer the page keeps seeing 'default'.
    }
  );
})();
