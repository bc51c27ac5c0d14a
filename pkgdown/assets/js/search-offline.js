// pkgdown's search reads its index, search.json, with fetch(), which
// browsers refuse for a page opened from disk (a file: address). The site
// also holds the same index as a script, search.js (written by
// tools/site.sh), and a script loads from disk: on such a page, fetching
// the index loads that script instead. The index's paths start at the
// site's root ("/reference/..."), which on disk is the root of the file
// system, so they are made to start at the site's folder.
(function (window) {
  "use strict";
  if (window.location.protocol !== "file:" || !window.fetch) return;
  var fetch = window.fetch;

  function fromScript(url) {
    var root = new URL(".", new URL(url, window.location.href)).href;
    return new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = url.replace(/\.json$/, ".js");
      script.onload = function () {
        var index = (window.pkgdownSearchIndex || []).map(function (item) {
          var copy = Object.assign({}, item);
          if (/^\//.test(copy.path)) copy.path = root + copy.path.slice(1);
          return copy;
        });
        resolve({ json: function () { return Promise.resolve(index); } });
      };
      script.onerror = function () {
        reject(new Error("search index script not found: " + script.src));
      };
      document.head.appendChild(script);
    });
  }

  window.fetch = function (resource) {
    var url = String(resource);
    if (/(^|\/)search\.json$/.test(url)) return fromScript(url);
    return fetch.apply(this, arguments);
  };
})(window);
