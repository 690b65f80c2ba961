-- Shared by the session scripts test-ardour.sh runs in ardour7-lua: the
-- engine on Ardour's dummy backend and the few session operations the test
-- needs. Paths come from the environment test-ardour.sh sets.

-- Lines out at once, so that a crash while closing keeps what came before.
io.stdout:setvbuf ("line")

RATE = 48000
EXPORT_SAMPLES = 3 * RATE
TRACK = "Keys" -- not the plug-in's own name: Ardour 7.3 then registers a port twice and aborts
FLOAT_WAV = "6c1f3a52-7e0b-4d8e-9a41-2f5d3c8b9e10" -- float-wav.preset
SESSION_DIR = os.getenv ("LUMO_SESSION_DIR")
SESSION_NAME = "lumo-test"

function start_engine ()
	-- the dummy backend is hidden from the backend list unless asked for
	ARDOUR.config ():set_hide_dummy_backend (false)
	assert (not AudioEngine:set_backend ("None (Dummy)", "", ""):isnil (), "no dummy backend")
	AudioEngine:set_sample_rate (RATE)
	assert (AudioEngine:start (false) == 0, "the engine did not start")
end

-- The processors of the track: the note player first, then the instrument.
function lumo_processor ()
	local track = Session:route_by_name (TRACK)
	assert (not track:isnil (), "no track " .. TRACK)
	local proc = track:nth_plugin (1)
	assert (not proc:isnil () and proc:name () == "Lumo", "the track's second plug-in is not Lumo")
	return proc
end

-- The index LuaAPI takes for the control port named `name`.
function control_index (proc, name)
	local plugin = proc:to_insert ():plugin (0)
	for i = 0, plugin:parameter_count () - 1 do
		local port = plugin:nth_parameter (i, true)
		if plugin:parameter_is_input (port) and plugin:parameter_label (port) == name then return i end
	end
	error ("no control " .. name)
end

function set_control (proc, name, value)
	assert (ARDOUR.LuaAPI.set_processor_param (proc, control_index (proc, name), value), "cannot set " .. name)
end

function get_control (proc, name)
	local value = ARDOUR.LuaAPI.get_processor_param (proc, control_index (proc, name), true)
	return value
end

-- Renders the first EXPORT_SAMPLES of the master bus into `folder`/export.wav.
function export_to (folder)
	local e = Session:simple_export ()
	e:set_range (0, EXPORT_SAMPLES)
	e:set_folder (folder)
	e:set_name ("take")
	assert (e:set_preset (FLOAT_WAV), "no float WAV export preset")
	assert (e:check_outputs (), "nothing to export")
	assert (e:run_export (), "the export failed")
end

-- What test-ardour.sh compares: the named controls as the plug-in holds them.
function print_controls (proc, names)
	for _, name in ipairs (names) do
		print (string.format ("control %s = %g", name, get_control (proc, name)))
	end
end

CONTROLS = { { "Filter Cutoff Scale", 100 }, { "Osc1 Amp Release", 40 }, { "Filter Q Scale", 90 } }
CONTROL_NAMES = {}
for i, c in ipairs (CONTROLS) do CONTROL_NAMES[i] = c[1] end
