// A native that finds a translator by index itself: the check must report both look-ups.
void nativeWithItsOwnLookup(Tr::TPresetHandler* project) {
    Tr::TTransList* list = project->GetPreset(0);
    Tr::TTransMsg* msg = list ? list->GetTransMsg(1) : nullptr;
    (void)msg;
}
