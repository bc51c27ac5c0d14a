// The reference has a few short formulas (\eqn{} in the help pages), which
// pkgdown leaves as TeX between \( and \) for MathJax, a large script loaded
// from a CDN. Without it they are shown as text: the delimiters dropped and
// the TeX commands they use written as their symbols. A command not listed
// here stays as it is written.
(function (window, document) {
  "use strict";
  var symbols = {
    ge: "\u2265", geq: "\u2265", le: "\u2264", leq: "\u2264", ne: "\u2260",
    approx: "\u2248", times: "\u00d7", cdot: "\u00b7", pm: "\u00b1",
    infty: "\u221e", sum: "\u2211", prod: "\u220f", int: "\u222b",
    alpha: "\u03b1", beta: "\u03b2", mu: "\u03bc", sigma: "\u03c3",
    log: "log", exp: "exp", quad: " ", ",": " ", ";": " ", ":": " ", "!": ""
  };

  function asText(tex) {
    return tex.replace(/(^|[^\\])[{}]/g, "$1").replace(
      /\\([A-Za-z]+|[,;:!])/g, function (command, name) {
        return Object.prototype.hasOwnProperty.call(symbols, name) ?
          symbols[name] : command;
      });
  }

  function rewrite() {
    var main = document.querySelector("main") || document.body;
    var walker = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
    var nodes = [];
    while (walker.nextNode()) {
      var node = walker.currentNode;
      if (/\\[(\[]/.test(node.nodeValue) && !node.parentNode.closest("pre, code")) {
        nodes.push(node);
      }
    }
    nodes.forEach(function (node) {
      node.nodeValue = node.nodeValue
        .replace(/\\\(([\s\S]*?)\\\)/g, function (m, tex) { return asText(tex); })
        .replace(/\\\[([\s\S]*?)\\\]/g, function (m, tex) { return asText(tex); });
    });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", rewrite);
  } else {
    rewrite();
  }
})(window, document);
