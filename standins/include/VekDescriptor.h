//===========================================================================
// VekDescriptor.h
//===========================================================================
#ifndef VEK_DESCRIPTOR_H
#define VEK_DESCRIPTOR_H

namespace Vek {

  // Owner of one POSIX file descriptor; closes it when destroyed.
  class Descriptor
  {
  public:
    Descriptor() = default;
    // Takes ownership of fd (a negative value means "not open").
    explicit Descriptor(int fd);
    Descriptor(const Descriptor &) = delete;
    Descriptor & operator=(const Descriptor &) = delete;
    Descriptor(Descriptor && other) noexcept;
    Descriptor & operator=(Descriptor && other) noexcept;
    ~Descriptor();

             operator int() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }

    // Closes the descriptor (no retry on EINTR) and marks the object closed.
    // False when nothing was open or close(2) reported an error.
    bool Close();

  protected:
    int _fd = -1;
  };

}  // namespace Vek

#endif
