#include "app/ipc/counting_io_stream.h"

#include <new>

namespace {

using vemra::app::SentFrameCounter;

// The output side: writes go to the base output stream; what it accepts is counted.
struct CountingOutput {
  GOutputStream parent_instance;
  GOutputStream* base;  // one reference
  SentFrameCounter counter;
};
struct CountingOutputClass {
  GOutputStreamClass parent_class;
};

void counting_output_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(CountingOutput, counting_output, G_TYPE_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM, counting_output_pollable_init))

CountingOutput* as_output(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, counting_output_get_type(), CountingOutput);
}

void counting_output_init(CountingOutput* self) { new (&self->counter) SentFrameCounter(); }

void counting_output_finalize(GObject* object) {
  CountingOutput* self = as_output(object);
  g_clear_object(&self->base);
  self->counter.~SentFrameCounter();
  G_OBJECT_CLASS(counting_output_parent_class)->finalize(object);
}

void count(CountingOutput* self, const void* buffer, gssize written) {
  if (written > 0) self->counter.wrote(static_cast<const uint8_t*>(buffer), static_cast<size_t>(written));
}

gssize counting_output_write(GOutputStream* stream, const void* buffer, gsize size, GCancellable* cancellable,
                             GError** error) {
  CountingOutput* self = as_output(stream);
  gssize written = g_output_stream_write(self->base, buffer, size, cancellable, error);
  count(self, buffer, written);
  return written;
}

gboolean counting_output_flush(GOutputStream* stream, GCancellable* cancellable, GError** error) {
  return g_output_stream_flush(as_output(stream)->base, cancellable, error);
}

// The base is closed with the whole stream (see counting_io_stream_close).
gboolean counting_output_close(GOutputStream*, GCancellable*, GError**) { return TRUE; }

gboolean counting_output_can_poll(GPollableOutputStream* stream) {
  GOutputStream* base = as_output(stream)->base;
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean counting_output_is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(as_output(stream)->base));
}

GSource* counting_output_create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  GSource* base_source =
      g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(as_output(stream)->base), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base_source, cancellable);
  g_source_unref(base_source);
  return source;
}

gssize counting_output_write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize size,
                                         GError** error) {
  CountingOutput* self = as_output(stream);
  gssize written =
      g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(self->base), buffer, size, nullptr, error);
  count(self, buffer, written);
  return written;
}

void counting_output_class_init(CountingOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = counting_output_finalize;
  GOutputStreamClass* output = G_OUTPUT_STREAM_CLASS(klass);
  output->write_fn = counting_output_write;
  output->flush = counting_output_flush;
  output->close_fn = counting_output_close;
}

void counting_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = counting_output_can_poll;
  iface->is_writable = counting_output_is_writable;
  iface->create_source = counting_output_create_source;
  iface->write_nonblocking = counting_output_write_nonblocking;
}

// The stream pair: the base's own input, the counting output.
struct CountingStream {
  GIOStream parent_instance;
  GIOStream* base;           // one reference
  CountingOutput* output;    // one reference
};
struct CountingStreamClass {
  GIOStreamClass parent_class;
};

G_DEFINE_TYPE(CountingStream, counting_stream, G_TYPE_IO_STREAM)

CountingStream* as_stream(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, counting_stream_get_type(), CountingStream);
}

void counting_stream_init(CountingStream*) {}

void counting_stream_finalize(GObject* object) {
  CountingStream* self = as_stream(object);
  g_clear_object(&self->output);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(counting_stream_parent_class)->finalize(object);
}

GInputStream* counting_stream_get_input(GIOStream* stream) {
  return g_io_stream_get_input_stream(as_stream(stream)->base);
}

GOutputStream* counting_stream_get_output(GIOStream* stream) { return G_OUTPUT_STREAM(as_stream(stream)->output); }

gboolean counting_stream_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  return g_io_stream_close(as_stream(stream)->base, cancellable, error);
}

// Closing is handed to the base as it is, on the caller's main context: the default would close
// it from a worker thread, and the base is not meant to be used from there.
void counting_stream_close_async(GIOStream* stream, int priority, GCancellable* cancellable,
                                 GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_io_stream_close_async(
      as_stream(stream)->base, priority, cancellable,
      [](GObject* base, GAsyncResult* result, gpointer d) {
        GTask* t = G_TASK(d);
        GError* error = nullptr;
        if (g_io_stream_close_finish(G_IO_STREAM(base), result, &error))
          g_task_return_boolean(t, TRUE);
        else
          g_task_return_error(t, error);
        g_object_unref(t);
      },
      task);
}

gboolean counting_stream_close_finish(GIOStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void counting_stream_class_init(CountingStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = counting_stream_finalize;
  GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = counting_stream_get_input;
  io->get_output_stream = counting_stream_get_output;
  io->close_fn = counting_stream_close;
  io->close_async = counting_stream_close_async;
  io->close_finish = counting_stream_close_finish;
}

}  // namespace

namespace vemra::app {

GIOStream* counting_io_stream_new(GIOStream* base) {
  auto* output = as_output(g_object_new(counting_output_get_type(), nullptr));
  output->base = G_OUTPUT_STREAM(g_object_ref(g_io_stream_get_output_stream(base)));
  auto* stream = as_stream(g_object_new(counting_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->output = output;
  return G_IO_STREAM(stream);
}

const SentFrameCounter* sent_frame_counter(GIOStream* stream) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(stream, counting_stream_get_type())) return nullptr;
  return &as_stream(stream)->output->counter;
}

}  // namespace vemra::app
