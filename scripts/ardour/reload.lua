-- ardour7-lua: the saved session loaded again; its controls printed;
-- exported to $LUMO_OUT/again.
dofile (os.getenv ("LUMO_ARDOUR_SCRIPTS") .. "/common.lua")
start_engine ()
assert (load_session (SESSION_DIR, SESSION_NAME), "cannot load the session")
local lumo = lumo_processor ()
print_controls (lumo, CONTROL_NAMES)
export_to (os.getenv ("LUMO_OUT") .. "/again")
print ("reloaded")
