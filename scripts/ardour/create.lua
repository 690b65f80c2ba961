-- ardour7-lua: a new 48 kHz session with one MIDI track, the test notes
-- before Lumo; a few controls set; saved; exported to $LUMO_OUT/first.
dofile (os.getenv ("LUMO_ARDOUR_SCRIPTS") .. "/common.lua")
start_engine ()
assert (create_session (SESSION_DIR, SESSION_NAME, RATE), "cannot create the session")

local lumo_info = ARDOUR.LuaAPI.new_plugin_info ("urn:vornik:lumo", ARDOUR.PluginType.LV2)
assert (not lumo_info:isnil (), "Ardour does not find Lumo")
local tracks = Session:new_midi_track (
	ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	true, lumo_info, nil, nil, 1, TRACK, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == 1, "no track")
local notes = ARDOUR.LuaAPI.new_luaproc (Session, "Lumo Test Notes")
assert (not notes:isnil (), "no note player (notes.lua)")
for track in tracks:iter () do
	assert (track:add_processor_by_index (notes, 0, nil, true) == 0, "cannot place the note player")
end

local lumo = lumo_processor ()
for _, c in ipairs (CONTROLS) do set_control (lumo, c[1], c[2]) end
print_controls (lumo, CONTROL_NAMES)
assert (Session:save_state ("", false, false, false, false, false) == 0, "cannot save")
export_to (os.getenv ("LUMO_OUT") .. "/first")
print ("created")
print ("done")
