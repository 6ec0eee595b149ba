// The start page's behaviour arrives with the workspace chooser; for now the page only shows the
// product mark and name.
document.documentElement.dataset.ready = "true";
