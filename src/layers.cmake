# The folders of src/ that are libraries, lowest first: each folder's code sees only its own
# headers and those of the folders it uses, directly or through them. This is the one place the
# order is written: the build makes a library of each (CMakeLists.txt), the fuzz build collects
# their sources (fuzz/CMakeLists.txt) and scripts/include-graph reports the includes against it.
kav_layer(runtime DEPENDS Threads::Threads)        # run-time errors and their trap, message boxes, the busy pump, the clock
kav_layer(locale DEPENDS ICU::uc ICU::i18n)        # the code page, case folding, number formats
kav_layer(files DEPENDS kav_runtime kav_locale)    # Windows paths, the prefix's drives, the file system port, its guard and dry-run overlay
kav_layer(jet DEPENDS SQLite::SQLite3 ICU::uc)     # the bounded reader of legacy Jet 3/4 files, their import
kav_layer(database DEPENDS kav_files kav_jet SQLite::SQLite3)  # the project database engine over SQLite, Jet criteria
kav_layer(registry DEPENDS kav_files)              # hive files, the running Wine, the studio's keys, the dry-run overlay of the registry
kav_layer(texts DEPENDS kav_registry)              # the text table of the dialogs and its lookup
kav_layer(converter DEPENDS kav_texts kav_database nlohmann_json::nlohmann_json)  # the loaded converter, its account, path and name checks, file helpers
kav_layer(vbproject DEPENDS kav_converter)         # the Visual Basic project copier
kav_layer(projectdb DEPENDS kav_converter)         # table sets, pruning, index texts, system entries, formula values
kav_layer(conversion DEPENDS kav_vbproject kav_projectdb)  # the request, both roles' builders, registration
kav_layer(dialogs DEPENDS kav_conversion)          # the dialogs' logic without a toolkit
kav_layer(component DEPENDS kav_dialogs)           # the loadable component's C interface, Connect, self-registration
# Above them, not libraries of this list: wine (the COM server, which sees only
# component/kav_connect.h), gui (the Qt windows, on component) and app (the executable, on gui).
set(KAV_TOP_FOLDERS wine gui app)
