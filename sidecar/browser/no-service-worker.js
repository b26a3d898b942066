// Run in every document of the mission's browsers before its own scripts: a service worker would
// outlive its page and answer for it from a cache, so none may be registered.
if (typeof ServiceWorkerContainer !== 'undefined') {
  Object.defineProperty(ServiceWorkerContainer.prototype, 'register', {
    value: function register() {
      return Promise.reject(new DOMException('Service workers refusés par zelto Desktop', 'SecurityError'));
    },
  });
}
