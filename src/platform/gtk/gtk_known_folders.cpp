// The user's folders from the XDG base directory settings and the user-dirs
// file, as GLib reads them.
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/base_folders.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

struct Source {
    const char* name;
    const char* (*base)();   // for the base directories
    GUserDirectory special;  // for the others, when base is null
};

Source source_of(Shell::KnownFolder folder) {
    using F = Shell::KnownFolder;
    switch (folder) {
        case F::Home:
            return {"home", g_get_home_dir, G_USER_N_DIRECTORIES};
        case F::Config:
            return {"configuration", g_get_user_config_dir, G_USER_N_DIRECTORIES};
        // The base directory rules keep one data folder for roaming and local data alike.
        case F::Data:
            return {"data", g_get_user_data_dir, G_USER_N_DIRECTORIES};
        case F::LocalData:
            return {"local data", g_get_user_data_dir, G_USER_N_DIRECTORIES};
        case F::Cache:
            return {"cache", g_get_user_cache_dir, G_USER_N_DIRECTORIES};
        case F::Runtime:
            return {"runtime", g_get_user_runtime_dir, G_USER_N_DIRECTORIES};
        case F::Temp:
            return {"temporary", g_get_tmp_dir, G_USER_N_DIRECTORIES};
        case F::Download:
            return {"download", nullptr, G_USER_DIRECTORY_DOWNLOAD};
        case F::Document:
            return {"document", nullptr, G_USER_DIRECTORY_DOCUMENTS};
        case F::Picture:
            return {"picture", nullptr, G_USER_DIRECTORY_PICTURES};
        case F::Desktop:
            return {"desktop", nullptr, G_USER_DIRECTORY_DESKTOP};
    }
    return {"unknown", nullptr, G_USER_N_DIRECTORIES};
}

}  // namespace

const char* user_special_dir(GUserDirectory which) {
    // GLib reads the user-dirs file with a plain blocking open on first use: a
    // FIFO in its place would stop the main thread for good. For the shell's
    // own folders anything but a regular file (or none) counts as no user-dirs
    // file at all. GTK's file chooser still asks GLib itself, and would wait.
    static const bool readable = [] {
        const std::string file = std::string(g_get_user_config_dir()) + "/user-dirs.dirs";
        struct stat st {};
        return ::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    }();
    static const std::string desktop = std::string(g_get_home_dir()) + "/Desktop";
    if (!readable) return which == G_USER_DIRECTORY_DESKTOP ? desktop.c_str() : nullptr;
    return g_get_user_special_dir(which);
}

void ignore_relative_base_folders() {
    // Changed in the environment, before GLib first reads it (it keeps what it
    // read), so that GLib, GTK, the engine and its child processes all take the
    // defaults in place of a relative value.
    const auto apply = [](std::string_view name, auto usable) {
        const std::string variable(name);
        const char* value = std::getenv(variable.c_str());
        if (!value) return;
        const auto kept = usable(value);
        if (!kept)
            ::unsetenv(variable.c_str());
        else if (*kept != value)
            ::setenv(variable.c_str(), kept->c_str(), 1);
    };
    for (auto name : kBaseFolderVariables) apply(name, usable_base_folder);
    for (auto name : kBaseFolderListVariables) apply(name, usable_base_folder_list);
}

Result<std::filesystem::path> GtkShell::known_folder(KnownFolder folder) const {
    const Source source = source_of(folder);
    // Without XDG_RUNTIME_DIR GLib answers the cache folder, which has none of
    // the runtime folder's promises (owned by the user alone, gone at logout).
    if (folder == KnownFolder::Runtime) {
        const char* set = g_getenv("XDG_RUNTIME_DIR");
        if (!set || !*set) return fail("the runtime folder is not set on this desktop");
    }
    const char* path = nullptr;
    if (source.base)
        path = source.base();
    else if (source.special != G_USER_N_DIRECTORIES)
        path = user_special_dir(source.special);
    if (!path || !*path)
        return fail(std::string("the ") + source.name + " folder is not set on this desktop");
    std::filesystem::path out(path);
    // A relative setting is invalid by the base directory rules; better no answer than
    // a folder that moves with the working folder.
    if (!out.is_absolute())
        return fail(std::string("the ") + source.name + " folder cannot be determined");
    return out;
}

}  // namespace zv::platform::gtk
