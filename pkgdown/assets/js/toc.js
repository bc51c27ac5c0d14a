// The "On this page" sidebar, filled from the page's headings through the
// call pkgdown's script makes, Toc.init({$nav, $scope}). It ships with the
// site so that the sidebar does not depend on a network. The list is the
// one pkgdown's style sheet expects: the highest heading level found, each
// with its headings one level down nested under it; headings marked
// data-toc-skip are left out, and data-toc-text replaces a heading's text.
(function (window, $) {
  "use strict";

  function level(heading) {
    return parseInt(heading.tagName.charAt(1), 10);
  }

  function anchor(heading) {
    if (heading.id) return heading.id;
    var base = $(heading).text().trim().toLowerCase()
      .replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || "section";
    var id = base;
    for (var i = 1; document.getElementById(id); i++) id = base + "-" + i;
    heading.id = id;
    return id;
  }

  function entry(heading) {
    var $heading = $(heading);
    var link = $('<a class="nav-link"></a>')
      .attr("href", "#" + anchor(heading))
      .text($heading.attr("data-toc-text") || $heading.text().trim());
    return $("<li></li>").append(link);
  }

  function list() {
    return $('<ul class="nav navbar-nav"></ul>');
  }

  function init(options) {
    var $nav = options.$nav;
    var headings = options.$scope.not("[data-toc-skip]").get();
    if (!$nav.length || !headings.length) return;
    var top = Math.min.apply(null, headings.map(level));
    var $list = list(), $parent = null, $children = null;
    headings.forEach(function (heading) {
      var depth = level(heading);
      if (depth === top) {
        $parent = entry(heading);
        $children = null;
        $list.append($parent);
      } else if (depth === top + 1 && $parent) {
        if (!$children) {
          $children = list();
          $parent.append($children);
        }
        $children.append(entry(heading));
      }
    });
    $nav.append($list);
  }

  window.Toc = { init: init };
})(window, window.jQuery);
