// The loop every host side runs to play events into a machine on their exact
// samples: fire what is due at the current position, render up to the next
// cut, repeat. The command-line host's sequencer (row starts) and the LV2
// wrapper (MIDI events, control updates) both cut their buffers with it.
// Header only, so the LV2 build takes it without the command-line host.
#pragma once

#include <algorithm>

// Renders `frames` samples, or fewer when the stream ends, and returns how many.
// Called on the thread that renders, so it allocates nothing and locks nothing
// itself; the three steps it is given must not either.
//   fire()                 fires every event due at the current position;
//                          false when the stream has ended
//   room()                 samples from the current position to the next cut, > 0
//   render(offset, count)  renders `count` samples at `offset` of the
//                          `frames` and moves the position on by `count`
template <class Count, class Fire, class Room, class Render>
Count RenderBetweenEvents(Count frames, Fire&& fire, Room&& room, Render&& render) {
    Count done = 0;
    while (done < frames) {
        if (!fire()) break;
        Count count = std::min<Count>(frames - done, room());
        render(done, count);
        done += count;
    }
    return done;
}
