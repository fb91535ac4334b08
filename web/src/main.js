import "@fontsource/source-sans-3/latin-400.css";
import "@fontsource/source-sans-3/latin-500.css";
import "@fontsource/source-sans-3/latin-ext-400.css";
import "@fontsource/source-sans-3/latin-ext-500.css";
import "@fontsource/source-code-pro/latin-400.css";
import "@fontsource/source-code-pro/latin-500.css";
import "@fontsource/source-code-pro/latin-ext-400.css";
import "@fontsource/source-code-pro/latin-ext-500.css";
import "@fontsource/space-grotesk/latin-700.css";
import "@fontsource/space-grotesk/latin-ext-700.css";
import "./styles/app.css";
import "./styles/panel.css";
import "./styles/theatre.css";
import { mount } from "svelte";
import App from "./App.svelte";
import { inHost } from "./lib/bridge.js";

// A file dropped where nothing takes it must never replace the page (and the open project).
for (const type of ["dragover", "drop"]) {
  window.addEventListener(type, (event) => event.preventDefault());
}

if (inHost) {
  import("./lib/host/window.js").then(({ startHostEvents }) => startHostEvents());
}

mount(App, { target: document.getElementById("app") });
