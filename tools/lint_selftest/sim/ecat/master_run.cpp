// A file another road rebuilds: its finding is printed as pending and does not fail the run.
void Master() { const UNS16 s = sysfw::uwStart; }
