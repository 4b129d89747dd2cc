#pragma once

// The program's entry and its start-up, in order.
int _Main();
void _Startup();
void _InitFileTypes();
void _NewAppInstance();
void _ApplicationAddMenuHandlers();
void _MakeDefaultView();
// Releases what lives until quit, after the event loop has ended.
void _ReleaseModuleObjects();

