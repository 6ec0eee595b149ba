// The start page: asks the program for the known servers, then either opens the current one at
// once or offers the address form with the recent servers. It reaches the program only through
// the shell's command bridge and never navigates by itself: when opening a server succeeds, the
// program moves the window there.

// Filled in from the build's settings when the page is embedded into the program.
const exampleHost = "@MIVON_EXAMPLE_HOST@";

const fallbackError = "Something went wrong. Try again.";
const emptyForm = Object.freeze({ address: "", page: null });

const app = document.getElementById("app");
if (!app) throw new Error("Missing #app");

// Looked up at each call, so that a missing bridge fails the call rather than the whole script.
async function invoke(command, args = {}) {
  return window.__mivonBridge.invoke(command, args);
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return fallbackError;
}

// The host (with a port other than the default) of a workspace's origin; an origin that is no
// URL is shown as it is.
function hostOf(origin) {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

function readQuery() {
  const query = new URLSearchParams(location.search);
  return {
    choose: query.has("choose"),
    address: query.get("address") ?? "",
    page: query.get("page"),
  };
}

// An element with the given properties and attributes (`attrs`) and children.
function h(tag, { attrs = {}, on = {}, ...props } = {}, ...children) {
  const element = Object.assign(document.createElement(tag), props);
  for (const [name, value] of Object.entries(attrs)) element.setAttribute(name, value);
  for (const [event, handler] of Object.entries(on)) element.addEventListener(event, handler);
  element.append(...children);
  return element;
}

function button(text, className, onClick) {
  return h("button", { type: "button", className, on: { click: onClick } }, text);
}

function show(...children) {
  app.replaceChildren(...children);
}

function showStartFailure(error) {
  show(h("h1", {}, "Mivon couldn't start"), h("p", { className: "muted" }, errorText(error)));
}

function openWorkspace(workspace) {
  show(
    h("div", { className: "spinner", attrs: { "aria-hidden": "true" } }),
    h("h1", {}, `Opening ${workspace.name}…`),
    h("p", { className: "muted" }, hostOf(workspace.origin)),
  );
  invoke("open_workspace", { address: workspace.origin, page: null }).catch((error) =>
    showOpenFailure(workspace, error),
  );
}

function showOpenFailure(workspace, error) {
  // A failure to list the servers leaves the panel as it is.
  const chooseOther = button("Use a different server", "secondary", async () =>
    showForm(await invoke("workspaces"), emptyForm),
  );
  const tryAgain = button("Try again", "primary", () => openWorkspace(workspace));
  show(
    h("h1", {}, `Couldn't open ${workspace.name}`),
    h("p", { className: "muted" }, errorText(error)),
    h("div", { className: "actions" }, chooseOther, tryAgain),
  );
  tryAgain.focus();
}

function recentSection(view) {
  const cloudOrigin = view.cloud?.origin;
  const entries = view.recent.filter((workspace) => workspace.origin !== cloudOrigin);
  if (entries.length === 0) return [];
  const rows = entries.map((workspace) => {
    const forgetLabel = `Forget ${workspace.name}`;
    return h(
      "li",
      { className: "row" },
      h(
        "button",
        { type: "button", className: "entry", on: { click: () => openWorkspace(workspace) } },
        h("span", { className: "name" }, workspace.name),
        h("span", { className: "host" }, hostOf(workspace.origin)),
      ),
      h(
        "button",
        {
          type: "button",
          className: "forget",
          title: forgetLabel,
          attrs: { "aria-label": forgetLabel },
          // A failure to forget leaves the form as it is.
          on: {
            click: async () =>
              showForm(await invoke("forget_workspace", { origin: workspace.origin }), emptyForm),
          },
        },
        "×",
      ),
    );
  });
  return [h("section", { className: "recent" }, h("h2", {}, "Recent"), h("ul", {}, ...rows))];
}

// `form` holds the field's first value and the page link to open with the server, if any.
function showForm(view, form) {
  const field = h("input", {
    id: "address",
    name: "address",
    type: "text",
    value: form.address,
    placeholder: exampleHost,
    autocomplete: "off",
    spellcheck: false,
    required: true,
    attrs: { autocapitalize: "off", autocorrect: "off" },
  });
  const error = h("p", { className: "error", attrs: { role: "alert" } });
  const submit = h("button", { type: "submit", className: "primary wide" }, "Continue");

  const onSubmit = (event) => {
    event.preventDefault();
    submit.disabled = true;
    submit.textContent = "Connecting…";
    error.textContent = "";
    // The program trims and completes the address itself.
    invoke("open_workspace", { address: field.value, page: form.page }).catch((failure) => {
      error.textContent = errorText(failure);
      submit.disabled = false;
      submit.textContent = "Continue";
      field.focus();
    });
  };

  const cloud = view.cloud;
  show(
    h("h1", {}, cloud ? "Use a different server" : "Open your Mivon"),
    h("p", { className: "muted" }, "Enter the address your team opens Mivon at in the browser."),
    h(
      "form",
      { on: { submit: onSubmit } },
      h("label", { htmlFor: "address" }, "Mivon address"),
      field,
      error,
      submit,
    ),
    ...(cloud ? [button("Use Mivon cloud instead", "link", () => openWorkspace(cloud))] : []),
    ...recentSection(view),
  );
  field.focus();
}

try {
  const view = await invoke("workspaces");
  const query = readQuery();
  if (view.current && !query.choose) {
    openWorkspace(view.current);
  } else {
    showForm(view, { address: query.address, page: query.page });
  }
} catch (error) {
  showStartFailure(error);
}
