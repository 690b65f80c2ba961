-- ardour7-lua: the saved session loaded again; its controls printed;
-- exported to $LUMO_OUT/again. Then the preset $LUMO_PRESET loaded, the
-- controls printed again, and exported to $LUMO_OUT/preset.
dofile (os.getenv ("LUMO_ARDOUR_SCRIPTS") .. "/common.lua")
start_engine ()
assert (load_session (SESSION_DIR, SESSION_NAME), "cannot load the session")
local lumo = lumo_processor ()
print_controls (lumo, CONTROL_NAMES)
export_to (os.getenv ("LUMO_OUT") .. "/again")
print ("reloaded")

local plugin = lumo:to_insert ():plugin (0)
local preset = plugin:preset_by_label (os.getenv ("LUMO_PRESET"))
assert (preset, "Ardour does not list the preset " .. os.getenv ("LUMO_PRESET"))
assert (plugin:load_preset (preset), "cannot load the preset")
print ("preset")
print_controls (lumo, { "Osc1 Amp Attack", "Osc1 Amp Release" })
export_to (os.getenv ("LUMO_OUT") .. "/preset")
print ("done")
