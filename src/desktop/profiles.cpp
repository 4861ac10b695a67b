/*
 * Builds the two field tables by which launch profiles and window dismiss rules are read and
 * written as JSON; each is built on the first call and handed out by reference from then on.
 */
#include "desktop/profiles.hpp"

namespace mendrel::desktop {

using namespace json;

const RecordDesc<AppProfile>& AppProfile::desc() {
    using P = AppProfile;
    static const RecordDesc<P> d{
        "AppProfile",
        {
            field<&P::app, Str>("app", Presence::required),
            field<&P::args, ListOf<Str>>("args", Presence::defaulted),
            field<&P::working_dir, Opt<Str>>("working_dir", Presence::optional),
            field<&P::accessibility_args, ListOf<Str>>("accessibility_args", Presence::defaulted),
            field<&P::child_processes, ListOf<Str>>("child_processes", Presence::defaulted),
            field<&P::sap_scripting, Bool>("sap_scripting", Presence::defaulted),
        },
        Unknown::refuse,
    };
    return d;
}

const RecordDesc<DismissRule>& DismissRule::desc() {
    using R = DismissRule;
    // Keys outside this table are skipped, where AppProfile's table refuses them. Only `window`
    // has to be there: a rule with neither `click` nor `press` reads too.
    static const RecordDesc<R> d{
        "DismissRule",
        {
            field<&R::window, Str>("window", Presence::required),
            field<&R::click, Opt<QueryRule>>("click", Presence::optional),
            field<&R::press, Opt<Str>>("press", Presence::optional),
        },
        Unknown::skip,
    };
    return d;
}

}  // namespace mendrel::desktop
