(function () {
  var own = ["app.zorvane.com","zorvane.com","www.zorvane.com","whop.com","checkout.stripe.com","hooks.stripe.com"];
  if (window.top !== window || (own.indexOf(location.host) < 0 && !/\.whop\.com$/.test(location.host))) return;
  var inside = ["app.zorvane.com","zorvane.com","www.zorvane.com","whop.com","checkout.stripe.com","hooks.stripe.com","accounts.google.com","accounts.youtube.com","appleid.apple.com"];
  document.addEventListener("click", function (e) {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    var u; try { u = new URL(a.href, location.href); } catch (_) { return; }
    if (u.protocol === "mailto:" || (u.protocol === "https:" && inside.indexOf(u.host) < 0 && !/\.supabase\.co$/.test(u.host) && !/\.whop\.com$/.test(u.host))) {
      e.preventDefault(); e.stopPropagation(); window.open(u.href, "_blank");
    }
  }, true);
})();