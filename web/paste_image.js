// Gives the focused element of the page a paste event carrying the image the
// user pasted, as a PNG file: the engine's own paste event on this desktop
// carries no file for an image. Filled in by the shell: the image's Base64.
// Answers true when the page cancelled the event (it took the file).
(function (png) {
  "use strict";
  var bytes = Uint8Array.from(atob(png), function (c) { return c.charCodeAt(0); });
  var data = new DataTransfer();
  data.items.add(new File([bytes], "image.png", { type: "image/png" }));
  var target = document.activeElement || document.body || document.documentElement;
  return !target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true, composed: true }));
})
