// Does not type-check: no command of the back-end has this name.
import { invoke } from "../../frontend/src/bridge/host";

export const probe = () => invoke("get_custom_wordz");
