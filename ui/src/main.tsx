import { render } from "solid-js/web";
import { App } from "./App";
import { installPageRules } from "./pageRules";
import "./style.css";

installPageRules();
render(() => <App />, document.getElementById("root")!);
