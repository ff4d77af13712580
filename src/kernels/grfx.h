#pragma once
// Inert scoped-timer handle: the object measures nothing.
void* get_scoped_timer();
void release_scoped_timer(void* timer);
