// Does not type-check: no event of the back-end has this name.
import { listen } from "../../frontend/src/bridge/host";

export const probe = () => listen("held-chanegd", () => {});
