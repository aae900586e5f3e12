/* velquist~ linked into an app that embeds Pd (libpd): the one name the
   library libvelquist_tilde.a (libvelquist_tilde64.a for Pd64) defines.

   Call velquist_tilde_setup() once after libpd_init(), before a patch with
   a [velquist~] box is opened. It registers the class "velquist~" with Pd;
   a later call, also from another Pd instance in multi-instance Pd, where
   one class serves every instance, registers nothing again. Call it from
   one thread at a time, as Pd's own setup functions are called. */
#ifndef VELQUIST_TILDE_H
#define VELQUIST_TILDE_H

#ifdef __cplusplus
extern "C" {
#endif

void velquist_tilde_setup(void);

#ifdef __cplusplus
}
#endif

#endif
