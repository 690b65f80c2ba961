ardour {
	["type"] = "dsp",
	name = "Lumo Test Notes",
	category = "Utility",
	license = "ISC",
	description = [[Plays a fixed list of MIDI notes by transport position, so every export of the session plays the same notes at the same samples.]]
}

-- Ardour calls these on its process thread; the notes go to the next
-- processor on the track, the instrument.

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

-- {sample, status, key, velocity}: one key held, then a three-note chord.
local events = {
	{ 4800, 0x90, 57, 100 }, { 43200, 0x80, 57, 0 },
	{ 48000, 0x90, 60, 127 }, { 48000, 0x90, 64, 127 }, { 48000, 0x90, 67, 127 },
	{ 91200, 0x80, 60, 0 }, { 91200, 0x80, 64, 0 }, { 91200, 0x80, 67, 0 },
}

function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	local cnt = 1
	for _, e in ipairs (events) do
		if e[1] >= pos and e[1] < pos + n_samples then
			-- event times count from 1, the block's first sample
			midiout[cnt] = { time = e[1] - pos + 1, data = { e[2], e[3], e[4] } }
			cnt = cnt + 1
		end
	end
end
