// Placeholder until the FLTK backend lands: keeps the headless default.
