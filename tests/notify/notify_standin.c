/* A libnotify.so.4 for the notify tests, found by the unchanged binary
 * through LD_LIBRARY_PATH. It exports every function the notify mode loads,
 * logs each call on standard error ("standin: ..." lines, so the order of
 * the calls and the tool's own messages can be checked together) and then
 * behaves as NOTIFY_STANDIN says:
 *
 *   forward            call the real libnotify (REAL_LIBNOTIFY), so that a
 *                      real bus and service are used and only the mode's
 *                      own calls are logged
 *   succeeds           every call succeeds
 *   init-fails         notify_init returns FALSE
 *   show-fails         notify_notification_show sets a GError whose message
 *                      is the bytes of NOTIFY_STANDIN_MESSAGE
 *   show-false         notify_notification_show returns FALSE, no GError
 *   null-object        notify_notification_new returns NULL
 *   foreign-object     g_type_check_instance_is_a returns FALSE
 *   not-initted        notify_is_initted returns FALSE
 *
 * Outside "forward", notify_get_server_caps gives the capabilities that
 * NOTIFY_STANDIN_CAPS lists, separated by spaces ("body" when it is unset),
 * g_free and g_list_free free them, and g_log_set_handler and
 * g_log_remove_handler do nothing; their log lines name no address, so
 * that the notification and the error keep theirs as the first named.
 *
 * Built a second time with STANDIN_WITHOUT_ERROR_FREE, it lacks
 * g_error_free, for the resolution failure. */
#include <dlfcn.h>
#include <libnotify/notify.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define LOG(...)                              \
  do {                                        \
    fprintf(stderr, "standin: " __VA_ARGS__); \
    fputc('\n', stderr);                      \
    fflush(stderr);                           \
  } while (0)

static const char* behaviour(void) {
  const char* b = getenv("NOTIFY_STANDIN");
  return b != NULL ? b : "succeeds";
}

static int is(const char* name) { return strcmp(behaviour(), name) == 0; }

typedef void (*any_function)(void);

static any_function real(const char* name) {
  static void* handle;
  if (handle == NULL) {
    handle = dlopen(REAL_LIBNOTIFY, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
      LOG("cannot open the real library: %s", dlerror());
      _exit(90);
    }
  }
  void* f = dlsym(handle, name);
  if (f == NULL) {
    LOG("cannot resolve %s: %s", name, dlerror());
    _exit(90);
  }
  any_function function;
  memcpy(&function, &f, sizeof function); /* POSIX's way from dlsym to code */
  return function;
}

#define FORWARD(name) ((__typeof__(&name))real(#name))

/* The fake notification object: a block of its own, freed by the last
 * g_object_unref. */
struct fake_notification {
  int refs;
  gint timeout;
};

static int initted;

gboolean notify_init(const char* app_name) {
  LOG("notify_init(\"%s\")", app_name);
  if (is("forward")) return FORWARD(notify_init)(app_name);
  if (is("init-fails")) return FALSE;
  initted = 1;
  return TRUE;
}

gboolean notify_is_initted(void) {
  LOG("notify_is_initted()");
  if (is("forward")) return FORWARD(notify_is_initted)();
  if (is("not-initted")) return FALSE;
  return initted;
}

void notify_uninit(void) {
  LOG("notify_uninit()");
  if (is("forward")) {
    FORWARD(notify_uninit)();
    return;
  }
  initted = 0;
}

NotifyNotification* notify_notification_new(const char* summary, const char* body,
                                            const char* icon) {
  NotifyNotification* n;
  if (is("forward")) {
    n = FORWARD(notify_notification_new)(summary, body, icon);
  } else if (is("null-object")) {
    n = NULL;
  } else {
    struct fake_notification* f = calloc(1, sizeof *f);
    f->refs = 1;
    n = (NotifyNotification*)f;
  }
  LOG("notify_notification_new(\"%s\", %zu bytes, %s) = %p", summary,
      body != NULL ? strlen(body) : 0, icon != NULL ? icon : "NULL", (void*)n);
  return n;
}

GType notify_notification_get_type(void) {
  LOG("notify_notification_get_type()");
  if (is("forward")) return FORWARD(notify_notification_get_type)();
  return 4242;
}

gboolean g_type_check_instance_is_a(GTypeInstance* instance, GType iface_type) {
  gboolean result;
  if (is("forward")) {
    result = FORWARD(g_type_check_instance_is_a)(instance, iface_type);
  } else {
    result = instance != NULL && iface_type == 4242 && !is("foreign-object");
  }
  LOG("g_type_check_instance_is_a(%p) = %s", (void*)instance, result ? "TRUE" : "FALSE");
  return result;
}

void notify_notification_set_timeout(NotifyNotification* notification, gint timeout) {
  LOG("notify_notification_set_timeout(%p, %d)", (void*)notification, timeout);
  if (is("forward")) {
    FORWARD(notify_notification_set_timeout)(notification, timeout);
    return;
  }
  ((struct fake_notification*)notification)->timeout = timeout;
}

gboolean notify_notification_update(NotifyNotification* notification, const char* summary,
                                    const char* body, const char* icon) {
  LOG("notify_notification_update(%p, \"%s\", %zu bytes, %s)", (void*)notification, summary,
      body != NULL ? strlen(body) : 0, icon != NULL ? icon : "NULL");
  if (is("forward")) return FORWARD(notify_notification_update)(notification, summary, body, icon);
  return TRUE;
}

gboolean notify_notification_show(NotifyNotification* notification, GError** error) {
  gboolean result = TRUE;
  if (is("forward")) {
    result = FORWARD(notify_notification_show)(notification, error);
  } else if (is("show-fails")) {
    const char* message = getenv("NOTIFY_STANDIN_MESSAGE");
    GError* e = calloc(1, sizeof *e);
    e->domain = 7;
    e->code = 3;
    e->message = strdup(message != NULL ? message : "");
    *error = e;
    result = FALSE;
  } else if (is("show-false")) {
    result = FALSE;
  }
  LOG("notify_notification_show(%p) = %s, error %p", (void*)notification, result ? "TRUE" : "FALSE",
      (void*)*error);
  return result;
}

void g_object_unref(gpointer object) {
  LOG("g_object_unref(%p)", object);
  if (is("forward")) {
    FORWARD(g_object_unref)(object);
    return;
  }
  struct fake_notification* f = object;
  if (--f->refs == 0) free(f);
}

#ifndef STANDIN_WITHOUT_ERROR_FREE
void g_error_free(GError* error) {
  LOG("g_error_free(%p)", (void*)error);
  if (is("forward")) {
    FORWARD(g_error_free)(error);
    return;
  }
  free(error->message);
  free(error);
}
#endif

GList* notify_get_server_caps(void) {
  GList* caps = NULL;
  if (is("forward")) {
    caps = FORWARD(notify_get_server_caps)();
  } else {
    const char* listed = getenv("NOTIFY_STANDIN_CAPS");
    char* names = strdup(listed != NULL ? listed : "body");
    GList* last = NULL;
    for (char* name = strtok(names, " "); name != NULL; name = strtok(NULL, " ")) {
      GList* cap = calloc(1, sizeof *cap);
      cap->data = strdup(name);
      cap->prev = last;
      if (last != NULL)
        last->next = cap;
      else
        caps = cap;
      last = cap;
    }
    free(names);
  }
  int count = 0;
  for (GList* cap = caps; cap != NULL; cap = cap->next) ++count;
  LOG("notify_get_server_caps() = %d capabilities", count);
  return caps;
}

void g_free(gpointer mem) {
  LOG("g_free(%s)", mem != NULL ? "capability" : "NULL");
  if (is("forward")) {
    FORWARD(g_free)(mem);
    return;
  }
  free(mem);
}

void g_list_free(GList* list) {
  LOG("g_list_free(%s)", list != NULL ? "capabilities" : "NULL");
  if (is("forward")) {
    FORWARD(g_list_free)(list);
    return;
  }
  while (list != NULL) {
    GList* next = list->next;
    free(list);
    list = next;
  }
}

guint g_log_set_handler(const gchar* log_domain, GLogLevelFlags log_levels, GLogFunc log_func,
                        gpointer user_data) {
  LOG("g_log_set_handler(\"%s\")", log_domain);
  if (is("forward")) return FORWARD(g_log_set_handler)(log_domain, log_levels, log_func, user_data);
  return 1;
}

void g_log_remove_handler(const gchar* log_domain, guint handler_id) {
  LOG("g_log_remove_handler(\"%s\")", log_domain);
  if (is("forward")) FORWARD(g_log_remove_handler)(log_domain, handler_id);
}
